-- The workspace stand-in's database: the service's tables as far as the page
-- reads and writes them, row rules by workspace membership, the procedures
-- the tests call, and change capture for realtime.

create extension if not exists pgcrypto;

create role anon nologin;
create role authenticated nologin;
create role service_role nologin bypassrls;

create schema auth;
create schema realtime;
create schema storage;
grant usage on schema auth, realtime, storage to anon, authenticated, service_role;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null unique,
  password_hash text,
  created_at timestamptz not null default now()
);
create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users(id) on delete cascade,
  created_at timestamptz not null default now(),
  ended boolean not null default false
);
create table auth.refresh_tokens (
  token text primary key,
  session_id uuid not null references auth.sessions(id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
create table auth.one_time_codes (
  email text not null,
  code text not null,
  redirect_to text,
  created_at timestamptz not null default now(),
  used boolean not null default false
);

-- The caller, from the claims the stand-in sets for each request.
create function auth.uid() returns uuid language sql stable as $$
  -- A pooled connection that ran as a caller before holds the setting as empty text.
  select nullif(nullif(current_setting('request.jwt.claims', true), '')::json->>'sub', '')::uuid
$$;
create function auth.role() returns text language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), '')::json->>'role', 'anon')
$$;

create table storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null,
  name text not null,
  owner uuid,
  mime_type text,
  size bigint,
  created_at timestamptz not null default now(),
  unique (bucket_id, name)
);

create table public.profiles (
  id uuid primary key references auth.users(id) on delete cascade,
  full_name text,
  email text,
  initials text,
  color text,
  avatar_url text,
  super_admin boolean not null default false
);

create table public.organizations (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  drive_folder_id text,
  created_at timestamptz not null default now()
);

create table public.org_members (
  org_id uuid not null references public.organizations(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  role text not null default 'member',
  joined_at timestamptz not null default now(),
  suspended boolean not null default false,
  status text,
  status_text text,
  status_until timestamptz,
  primary key (org_id, user_id)
);

create table public.org_settings (
  org_id uuid primary key references public.organizations(id) on delete cascade,
  not_started_timezone text
);

create table public.spaces (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  name text not null,
  color text,
  position double precision not null default 0,
  archived boolean not null default false
);

create table public.folders (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  space_id uuid not null references public.spaces(id) on delete cascade,
  name text not null,
  position double precision not null default 0,
  archived boolean not null default false
);

create table public.lists (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  space_id uuid not null references public.spaces(id) on delete cascade,
  folder_id uuid references public.folders(id) on delete set null,
  name text not null,
  position double precision not null default 0,
  archived boolean not null default false
);

create table public.statuses (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  list_id uuid not null references public.lists(id) on delete cascade,
  name text not null,
  color text,
  kind text not null default 'start',
  type text not null default 'open',
  position double precision not null default 0,
  -- The time a task is planned to spend here: a fixed number of minutes, or a
  -- share of the task's estimate in per cent.
  planned_minutes integer,
  budget_percent numeric
);

create table public.task_types (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  name text not null,
  position double precision not null default 0,
  archived boolean not null default false
);

create sequence public.task_ref_seq;

create table public.tasks (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  list_id uuid references public.lists(id) on delete cascade,
  parent_id uuid references public.tasks(id) on delete cascade,
  name text not null,
  description text,
  ref integer not null default nextval('public.task_ref_seq'),
  due_date timestamptz,
  start_date timestamptz,
  status_id uuid references public.statuses(id) on delete set null,
  parent_status_id uuid,
  type_id uuid references public.task_types(id) on delete set null,
  state text not null default 'active',
  priority integer,
  estimate_minutes integer,
  progress integer,
  recur_unit text,
  recur_interval integer,
  recur_from text,
  recurred_at timestamptz,
  position double precision not null default 0,
  archived boolean not null default false,
  deleted_at timestamptz,
  created_by uuid references public.profiles(id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index tasks_org_due on public.tasks (org_id, due_date, id);
create index tasks_parent on public.tasks (parent_id);

create table public.task_assignees (
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  primary key (task_id, user_id)
);
create index task_assignees_user on public.task_assignees (user_id);

create table public.task_managers (
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  primary key (task_id, user_id)
);

create table public.tags (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  name text not null,
  color text,
  unique (org_id, name)
);

create table public.task_tags (
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  tag_id uuid not null references public.tags(id) on delete cascade,
  primary key (task_id, tag_id)
);

create table public.task_list_links (
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  list_id uuid not null references public.lists(id) on delete cascade,
  primary key (task_id, list_id)
);

create table public.custom_fields (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  list_id uuid references public.lists(id) on delete cascade,
  space_id uuid references public.spaces(id) on delete cascade,
  name text not null,
  type text not null default 'text',
  config jsonb,
  validation jsonb,
  visibility jsonb,
  required boolean not null default false,
  position double precision not null default 0
);

create table public.custom_field_values (
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  field_id uuid not null references public.custom_fields(id) on delete cascade,
  value jsonb,
  primary key (task_id, field_id)
);

create table public.task_state_defs (
  org_id uuid not null references public.organizations(id) on delete cascade,
  key text not null,
  label text not null,
  is_hold boolean not null default false,
  position double precision not null default 0,
  primary key (org_id, key)
);

create table public.feature_grants (
  org_id uuid not null references public.organizations(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  feature text not null,
  primary key (org_id, user_id, feature)
);

create table public.shares (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  level text not null,
  space_id uuid references public.spaces(id) on delete cascade,
  folder_id uuid references public.folders(id) on delete cascade,
  list_id uuid references public.lists(id) on delete cascade,
  task_id uuid references public.tasks(id) on delete cascade,
  document_id uuid
);

create table public.space_members (
  org_id uuid not null references public.organizations(id) on delete cascade,
  space_id uuid not null references public.spaces(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  primary key (space_id, user_id)
);

create table public.views (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  name text not null
);

create table public.comments (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  user_id uuid references public.profiles(id) on delete set null,
  body text not null,
  mentions uuid[] not null default '{}',
  created_at timestamptz not null default now()
);

create table public.comment_reactions (
  org_id uuid not null references public.organizations(id) on delete cascade,
  comment_id uuid not null references public.comments(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  emoji text not null,
  primary key (comment_id, user_id, emoji)
);

create table public.attachments (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  name text not null,
  path text,
  bucket text,
  size_bytes bigint,
  mime_type text,
  uploaded_by uuid references public.profiles(id) on delete set null,
  provider text not null default 'supabase',
  created_at timestamptz not null default now()
);

create table public.activity (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid references public.tasks(id) on delete cascade,
  actor_id uuid references public.profiles(id) on delete set null,
  verb text not null,
  meta jsonb,
  created_at timestamptz not null default now()
);

create table public.checklists (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  name text not null,
  position double precision not null default 0
);

create table public.checklist_items (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  checklist_id uuid not null references public.checklists(id) on delete cascade,
  name text not null,
  done boolean not null default false,
  position double precision not null default 0
);

create table public.task_dependencies (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  predecessor_id uuid not null references public.tasks(id) on delete cascade,
  successor_id uuid not null references public.tasks(id) on delete cascade,
  type text not null default 'fs',
  lag_days integer,
  unique (predecessor_id, successor_id)
);

create table public.task_watchers (
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  primary key (task_id, user_id)
);

create table public.time_entries (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  started_at timestamptz not null default now(),
  ended_at timestamptz,
  duration integer,
  note text
);

create table public.task_status_periods (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  status_id uuid references public.statuses(id) on delete set null,
  entered_at timestamptz not null default now(),
  left_at timestamptz,
  entered_by uuid references public.profiles(id) on delete set null,
  -- Entered by the service itself (an automation), not by a person.
  automatic boolean not null default false
);

create table public.task_state_periods (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  state text not null,
  entered_at timestamptz not null default now(),
  left_at timestamptz,
  entered_by uuid references public.profiles(id) on delete set null,
  -- Entered by the service itself (an automation), not by a person.
  automatic boolean not null default false
);

create table public.calendar_links (
  org_id uuid references public.organizations(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  provider text not null,
  calendar_id text,
  enabled boolean not null default true,
  last_sync_at timestamptz,
  last_error text,
  primary key (user_id, provider)
);

create table public.hr_access (
  org_id uuid not null references public.organizations(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  access_level text,
  can_administer boolean not null default false,
  can_override_blocks boolean not null default false,
  primary key (org_id, user_id)
);

create table public.leave_calendar_admins (
  org_id uuid not null references public.organizations(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  can_manage_calendar boolean not null default false,
  can_manage_admins boolean not null default false,
  primary key (org_id, user_id)
);

create table public.leave_requests (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  employee_id uuid not null references public.profiles(id) on delete cascade,
  reviewed_by uuid references public.profiles(id) on delete set null,
  type text not null,
  status text not null default 'pending',
  start_date date not null,
  end_date date not null,
  deleted_at timestamptz
);

create table public.client_errors (
  id bigserial primary key,
  user_id uuid,
  org_id uuid,
  message text,
  route text,
  build text,
  created_at timestamptz not null default now()
);

-- Row rules: a workspace's rows are for its members; a member's own
-- membership rows and everybody's profile are readable.
create function public.is_member(p_org uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from public.org_members m where m.org_id = p_org and m.user_id = auth.uid() and not m.suspended)
$$;

-- The caller's workspaces, read once per statement by the rules below.
create function public.my_org_ids() returns setof uuid
language sql stable security definer set search_path = public as $$
  select m.org_id from public.org_members m where m.user_id = auth.uid() and not m.suspended
$$;

do $$
declare t record;
begin
  for t in
    select c.table_name from information_schema.columns c
    join information_schema.tables tb on tb.table_schema = c.table_schema and tb.table_name = c.table_name
    where c.table_schema = 'public' and c.column_name = 'org_id' and tb.table_type = 'BASE TABLE'
      and c.table_name not in ('calendar_links')
  loop
    execute format('alter table public.%I enable row level security', t.table_name);
    execute format('create policy members on public.%I using (org_id in (select public.my_org_ids())) with check (org_id in (select public.my_org_ids()))', t.table_name);
  end loop;
end $$;

alter table public.organizations enable row level security;
create policy members on public.organizations using (id in (select public.my_org_ids()));
alter table public.calendar_links enable row level security;
create policy own on public.calendar_links using (user_id = auth.uid()) with check (user_id = auth.uid());
alter table public.client_errors enable row level security;

grant usage on schema public to anon, authenticated, service_role;
grant all on all tables in schema public to authenticated, service_role;
grant select on public.profiles to anon;
grant all on all sequences in schema public to authenticated, service_role;

-- Change capture: every change of a table with an org_id is one row here and
-- a notice naming that row (notice payloads stop at 8000 bytes, rows do not).
create table realtime.changes (
  id bigserial primary key,
  schema_name text not null,
  table_name text not null,
  type text not null,
  record jsonb,
  old_record jsonb,
  commit_timestamp timestamptz not null default now()
);

create function realtime.capture() returns trigger
language plpgsql security definer set search_path = public as $$
declare change_id bigint;
begin
  insert into realtime.changes (schema_name, table_name, type, record, old_record)
  values (TG_TABLE_SCHEMA, TG_TABLE_NAME, TG_OP,
          case when TG_OP = 'DELETE' then null else to_jsonb(NEW) end,
          case when TG_OP = 'INSERT' then null else to_jsonb(OLD) end)
  returning id into change_id;
  perform pg_notify('varnoke_changes', change_id::text);
  return null;
end $$;

do $$
declare t record;
begin
  for t in
    select c.table_name from information_schema.columns c
    join information_schema.tables tb on tb.table_schema = c.table_schema and tb.table_name = c.table_name
    where c.table_schema = 'public' and c.column_name = 'org_id' and tb.table_type = 'BASE TABLE'
  loop
    execute format('create trigger capture after insert or update or delete on public.%I for each row execute function realtime.capture()', t.table_name);
  end loop;
end $$;

create function public.touch_updated_at() returns trigger language plpgsql as $$
begin
  new.updated_at := now();
  return new;
end $$;
create trigger touch before update on public.tasks for each row execute function public.touch_updated_at();

-- The history of a task's statuses and states, as the service records it for
-- the changes of its callers (rows arranged by a test as the superuser are left
-- to the test).
create function public.record_periods() returns trigger language plpgsql security definer set search_path = public as $$
begin
  if auth.uid() is null then return null; end if;
  if TG_OP = 'INSERT' or new.status_id is distinct from old.status_id then
    update task_status_periods set left_at = now() where task_id = new.id and left_at is null;
    if new.status_id is not null then
      insert into task_status_periods (org_id, task_id, status_id, entered_by) values (new.org_id, new.id, new.status_id, auth.uid());
    end if;
  end if;
  if TG_OP = 'INSERT' or new.state is distinct from old.state then
    update task_state_periods set left_at = now() where task_id = new.id and left_at is null;
    insert into task_state_periods (org_id, task_id, state, entered_by) values (new.org_id, new.id, new.state, auth.uid());
  end if;
  return null;
end $$;
create trigger record_periods after insert or update on public.tasks for each row execute function public.record_periods();

-- The activity log of the callers' changes to a task, as the service keeps it.
create function public.record_activity() returns trigger language plpgsql security definer set search_path = public as $$
declare
  actor uuid := auth.uid();
  status_name text;
  old_status_name text;
begin
  if actor is null then return null; end if;
  if TG_OP = 'INSERT' then
    insert into activity (org_id, task_id, actor_id, verb) values (new.org_id, new.id, actor, 'created');
    return null;
  end if;
  if new.status_id is distinct from old.status_id then
    select name into status_name from statuses where id = new.status_id;
    select name into old_status_name from statuses where id = old.status_id;
    insert into activity (org_id, task_id, actor_id, verb, meta)
    values (new.org_id, new.id, actor, 'status', jsonb_build_object('from', old_status_name, 'to', status_name));
  end if;
  if new.name is distinct from old.name then
    insert into activity (org_id, task_id, actor_id, verb, meta) values (new.org_id, new.id, actor, 'renamed', jsonb_build_object('name', new.name));
  end if;
  if new.due_date is distinct from old.due_date then
    insert into activity (org_id, task_id, actor_id, verb, meta) values (new.org_id, new.id, actor, 'due_date', jsonb_build_object('date', new.due_date));
  end if;
  if new.priority is distinct from old.priority then
    insert into activity (org_id, task_id, actor_id, verb, meta) values (new.org_id, new.id, actor, 'priority', jsonb_build_object('from', old.priority, 'to', new.priority));
  end if;
  if new.description is distinct from old.description then
    insert into activity (org_id, task_id, actor_id, verb) values (new.org_id, new.id, actor, 'described');
  end if;
  return null;
end $$;
create trigger record_activity after insert or update on public.tasks for each row execute function public.record_activity();

-- Procedures the page calls. Each reads its caller from auth.uid().

create function public.create_organization(p_name text) returns uuid
language plpgsql security definer set search_path = public as $$
declare new_id uuid;
begin
  if auth.uid() is null then raise exception 'Sign in first' using errcode = '42501'; end if;
  if coalesce(trim(p_name), '') = '' then raise exception 'Give the workspace a name.' using errcode = '22023'; end if;
  insert into organizations (name) values (trim(p_name)) returning id into new_id;
  insert into org_members (org_id, user_id, role) values (new_id, auth.uid(), 'owner');
  return new_id;
end $$;

create function public.seed_demo_data(p_org uuid) returns void
language plpgsql security definer set search_path = public as $$
declare s uuid; l uuid;
begin
  if not is_member(p_org) then raise exception 'not a member of that workspace' using errcode = '42501'; end if;
  insert into spaces (org_id, name) values (p_org, 'Sample space') returning id into s;
  insert into lists (org_id, space_id, name) values (p_org, s, 'Sample list') returning id into l;
  insert into statuses (org_id, list_id, name, color, kind, type, position) values
    (p_org, l, 'To do', '#94a3b8', 'start', 'open', 0),
    (p_org, l, 'In progress', '#1f7fb8', 'intermediate', 'open', 1),
    (p_org, l, 'Done', '#16a34a', 'end', 'closed', 2);
end $$;

create function public.leave_organization(p_org uuid) returns void
language plpgsql security definer set search_path = public as $$
begin
  delete from org_members where org_id = p_org and user_id = auth.uid();
end $$;

create function public.workspace_status(p_org uuid)
returns table (user_id uuid, status text, status_text text, status_until timestamptz)
language sql stable security definer set search_path = public as $$
  select m.user_id, m.status, m.status_text, m.status_until from org_members m
  where m.org_id = p_org and is_member(p_org)
$$;

create function public.log_client_error(p_message text, p_route text, p_build text, p_org uuid) returns void
language sql security definer set search_path = public as $$
  insert into client_errors (user_id, org_id, message, route, build) values (auth.uid(), p_org, p_message, p_route, p_build)
$$;
grant execute on function public.log_client_error(text, text, text, uuid) to anon;

create function public.search_tasks(p_org uuid, p_query text)
returns table (id uuid, ref integer, name text, space_name text, list_name text, status_name text)
language sql stable set search_path = public as $$
  select t.id, t.ref, t.name, s.name, l.name, st.name
  from tasks t left join lists l on l.id = t.list_id left join spaces s on s.id = l.space_id
  left join statuses st on st.id = t.status_id
  where t.org_id = p_org and not t.archived and t.deleted_at is null
    and (t.name ilike '%' || p_query || '%' or t.ref::text = trim(leading '#' from p_query))
  order by t.updated_at desc limit 50
$$;

create function public.soft_delete(p_table text, p_id uuid) returns void
language plpgsql set search_path = public as $$
begin
  if p_table <> 'tasks' then raise exception 'cannot delete from %', p_table using errcode = '22023'; end if;
  update tasks set archived = true, deleted_at = now() where id = p_id;
  if not found then raise exception 'no such task' using errcode = 'P0002'; end if;
end $$;

create function public.restore_item(p_table text, p_id uuid) returns void
language plpgsql set search_path = public as $$
begin
  if p_table <> 'tasks' then raise exception 'cannot restore into %', p_table using errcode = '22023'; end if;
  update tasks set archived = false, deleted_at = null where id = p_id;
end $$;

create function public.set_task_state(p_task uuid, p_state text, p_reason text) returns void
language sql set search_path = public as $$
  update tasks set state = p_state where id = p_task
$$;

create function public.get_allowed_task_states(p_task uuid) returns text[]
language sql stable set search_path = public as $$
  select case when st.kind = 'intermediate' then array['active', 'hold_new_status', 'hold_manual', 'hold_eod', 'hold_input']
              else array[]::text[] end
  from tasks t left join statuses st on st.id = t.status_id where t.id = p_task
$$;

create function public.move_task(p_task uuid, p_list uuid) returns void
language sql set search_path = public as $$
  update tasks set list_id = p_list where id = p_task or parent_id = p_task
$$;

create function public.set_task_parent(p_task uuid, p_parent uuid) returns void
language sql set search_path = public as $$
  update tasks set parent_id = p_parent where id = p_task
$$;

create function public.task_locations(p_task uuid)
returns table (list_id uuid, list_name text, space_name text, folder_name text, is_primary boolean)
language sql stable set search_path = public as $$
  select l.id, l.name, s.name, f.name, true from tasks t join lists l on l.id = t.list_id
    join spaces s on s.id = l.space_id left join folders f on f.id = l.folder_id where t.id = p_task
  union all
  select l.id, l.name, s.name, f.name, false from task_list_links k join lists l on l.id = k.list_id
    join spaces s on s.id = l.space_id left join folders f on f.id = l.folder_id where k.task_id = p_task
$$;

create function public.start_timer(p_task uuid) returns void
language sql set search_path = public as $$
  update time_entries set ended_at = now(), duration = greatest(1, (extract(epoch from now() - started_at) / 60)::int)
    where user_id = auth.uid() and ended_at is null;
  insert into time_entries (org_id, task_id, user_id) select org_id, id, auth.uid() from tasks where id = p_task;
$$;

create function public.stop_timer() returns void
language sql set search_path = public as $$
  update time_entries set ended_at = now(), duration = greatest(1, (extract(epoch from now() - started_at) / 60)::int)
    where user_id = auth.uid() and ended_at is null
$$;

create function public.my_external_events(p_from date, p_to date)
returns table (id text, subscription_id text, colour text, summary text, location text, starts_at timestamptz, ends_at timestamptz, all_day boolean)
language sql stable as $$ select null::text, null::text, null::text, null::text, null::text, null::timestamptz, null::timestamptz, null::boolean where false $$;

create function public.my_own_events(p_from date, p_to date)
returns table (id text, summary text, location text, starts_at timestamptz, ends_at timestamptz, all_day boolean)
language sql stable as $$ select null::text, null::text, null::text, null::timestamptz, null::timestamptz, null::boolean where false $$;

grant execute on all functions in schema public to authenticated, service_role;
